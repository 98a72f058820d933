// The processing time of a command, on a steady clock, as the status line shows it.
#pragma once

#include <chrono>
#include <string>

class ProcessingClock {
public:
    ProcessingClock() : start_(std::chrono::steady_clock::now()) {}
    // "Время обработки: 0,25 с." with the locale's decimal separator.
    std::string Text() const;

private:
    std::chrono::steady_clock::time_point start_;
};

std::string ProcessingTimeText(double seconds);
