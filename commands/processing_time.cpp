// Processing time text.
#include "commands/processing_time.h"

#include "base/locale_format.h"
#include "commands/command_texts.h"

std::string ProcessingTimeText(double seconds)
{
    return kProcessingTimeLead + FormatFixed2(seconds) + kProcessingTimeUnit;
}

std::string ProcessingClock::Text() const
{
    return ProcessingTimeText(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
}
