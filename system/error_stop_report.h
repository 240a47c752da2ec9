// The bytes of the error report, kept apart from the stop so that they can
// be checked without ending the process.
#pragma once

#include <source_location>
#include <string>

// "hhhh:hhhh": a value of the failing call's file, then its line.
std::string PlaceText(const std::source_location& where);

// A line end, the message, " in module VAULTIX  at address " and the place,
// and a line end.
std::string ErrorReport(int error, const std::source_location& where);
