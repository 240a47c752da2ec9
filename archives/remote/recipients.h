// The recipients file of offsite: the age public keys the copies are
// encrypted to, one a line as age -R reads them.  It must hold no private
// key: the board's machine is exactly what the copies are kept away from.
#pragma once

#include <string>

// Why the text cannot be the recipients file called shown, naming the
// first bad line; empty when it names at least one recipient and every
// other line is blank or a comment.
std::string WhyNotRecipients(const std::string& text, const std::string& shown);
