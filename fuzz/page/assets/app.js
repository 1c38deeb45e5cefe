document.getElementById("root").textContent = "Кромлет";
