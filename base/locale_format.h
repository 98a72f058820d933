// Dates, times and numbers in the user's regional format (LANG / LC_* of the C library).
#pragma once

#include <string>

// Today's date in the locale's short date format (ru_RU: 21.12.2024).
std::string ShortDateNow();
// The time of day in the locale's long time format (ru_RU: 10:31:05).
std::string LongTimeNow();
// printf-style "%.2f" with the locale's decimal separator (ru_RU: 0,25).
std::string FormatFixed2(double value);
