export const productName = "Кромлет";

export const IDLE_STATUS = "Вставьте ссылку, чтобы начать загрузку";
export const PREPARING_STATUS = "Получение информации о видео...";
export const START_FAILED_STATUS = "Ошибка при загрузке";
export const MISSING_URL_ERROR = "Укажите ссылку на видео";
