// The texts that list files and the folder run show: error prefixes and journal headings.
#pragma once

// Error prefixes; the file's path, ": " and the system's reason follow.
inline constexpr char kCannotCreate[] = "Не удалось создать файл ";
inline constexpr char kCannotWrite[] = "Ошибка записи в файл ";
inline constexpr char kCannotOpen[] = "Не удалось открыть файл ";
inline constexpr char kCannotRead[] = "Ошибка чтения файла ";
inline constexpr char kCannotRemove[] = "Не удалось удалить файл ";
inline constexpr char kCannotReadFolder[] = "Не удалось прочитать папку ";

// Journal headings of the folder run; the relative path follows on a line of its own.
inline constexpr char kUnreadableRemark[] = "   Проблемы с чтением файла:";
inline constexpr char kUnlistableRemark[] = "   Имя файла нельзя записать в список:";
inline constexpr char kUnreadableFolderRemark[] = "   Проблемы с чтением папки:";
