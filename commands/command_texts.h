// Titles and fixed texts that the commands show.
#pragma once

inline constexpr char kCalculateTitle[] = " Расчёт md5-суммы файла";
inline constexpr char kCheckListTitle[] = " Проверка файлов по md5-суммам";
inline constexpr char kCheckValueTitle[] = " Проверка md5-суммы файла";
inline constexpr char kPointerText[] = " См. файл \"Info_md5.txt\"";
inline constexpr char kReadProblem[] = "Проблемы с чтением файла: ";
