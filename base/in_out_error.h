// The error that ends a command when a list file cannot be created, written or read.
#pragma once

#include <stdexcept>
#include <string>

class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
