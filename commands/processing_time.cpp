// Processing time text.
#include "commands/processing_time.h"

#include "base/locale_format.h"

std::string ProcessingTimeText(double seconds) { return "Время обработки: " + FormatFixed2(seconds) + " с."; }

std::string ProcessingClock::Text() const
{
    return ProcessingTimeText(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
}
