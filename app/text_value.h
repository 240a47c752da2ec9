// Text values: byte strings of at most 32,767 bytes.  "+" in the run is
// plain concatenation; a result past the limit stops the run with error 5.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

#include "board/configuration.h"

std::string Concat(std::initializer_list<std::string_view> pieces,
                   std::source_location where = std::source_location::current());

void AppendText(std::string& text, std::string_view piece,
                std::source_location where = std::source_location::current());
