// Locale formats read from the user's environment through a private locale object,
// so that whatever the process-wide locale is, lists and messages use the user's.
#include "base/locale_format.h"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace {

locale_t UserLocale()
{
    static locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", locale_t(0));
        return l ? l : newlocale(LC_ALL_MASK, "C", locale_t(0));
    }();
    return locale;
}

std::string FormatNow(nl_item item)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    size_t n = strftime_l(text, sizeof text, nl_langinfo_l(item, UserLocale()), &local, UserLocale());
    return std::string(text, n);
}

} // namespace

std::string ShortDateNow() { return FormatNow(D_FMT); }

std::string LongTimeNow() { return FormatNow(T_FMT); }

std::string FormatFixed2(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string out(text);
    const char* separator = nl_langinfo_l(RADIXCHAR, UserLocale());
    size_t dot = out.find('.');
    if (dot != std::string::npos && separator && *separator) out.replace(dot, 1, separator);
    return out;
}
