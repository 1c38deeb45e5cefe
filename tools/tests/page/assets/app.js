document.getElementById("root").textContent = "Страница загружена";
