// Titles, messages and journal headings that the commands show.
#pragma once

#include <string>

#include "lists/list_format.h"

inline constexpr char kCalculateTitle[] = " Расчёт md5-суммы файла";
inline constexpr char kCheckListTitle[] = " Проверка файлов по md5-суммам";
inline constexpr char kCheckValueTitle[] = " Проверка md5-суммы файла";

// "Время обработки: 0,25 с.": the seconds with two decimals come between.
inline constexpr char kProcessingTimeLead[] = "Время обработки: ";
inline constexpr char kProcessingTimeUnit[] = " с.";
inline const std::string kPointerText = std::string(" См. файл \"") + kListName + "\"";
inline constexpr char kReadProblem[] = "Проблемы с чтением файла: ";

inline constexpr char kNoFileGiven[] = "Не задан файл!";
inline constexpr char kNoFile[] = "Нет файла ";
inline constexpr char kNoFolderGiven[] = "Не задана папка!";
inline constexpr char kNoFolder[] = "Нет папки ";
inline constexpr char kNoListGiven[] = "Не задан md5-файл!";
inline constexpr char kNoList[] = "Нет md5-файла ";
inline constexpr char kNoValueGiven[] = "Не задано значение!";

inline constexpr char kRemarksFound[] = "Есть замечания - смотрите журнал!";
inline constexpr char kAllWell[] = "Всё в порядке!";
inline constexpr char kFileIntact[] = "Файл не повреждён";
inline constexpr char kDigestsDiffer[] = "md5-cуммы не совпадают!"; // the fifth letter is the Latin c

// Journal headings of the list check; the path (or the line) follows on its own line.
inline constexpr char kMissingRemark[] = "   Нет файла:";
inline constexpr char kDamagedRemark[] = "   Повреждён файл:";
inline constexpr char kNotAListLineRemark[] = "   Строка не в формате списка:";
inline constexpr char kNoEntriesRemark[] = "   В списке нет ни одной записи:";     // the list's path follows
inline constexpr char kNotAListRemark[] = "   Файл не является списком md5-сумм:"; // the list's path follows
// One line, the count after it: the lines of no list form the journal does not show.
inline constexpr char kMoreNotAListLinesRemark[] = "   Ещё строк не в формате списка: ";
inline constexpr char kListChangedRemark[] = "   Список изменился во время проверки:"; // the list's path follows

// Refusals of a one-entry list.
inline constexpr char kNameNotListable[] = "Имя файла нельзя записать в список: ";
inline const std::string kListWouldReplaceFile = std::string("Список ") + kListName + " заменил бы сам файл: ";
