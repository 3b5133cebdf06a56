#pragma once
// The two text forms of 32-bit floats.
//
// File form (zone files, snapshots): the shortest digit string that reads back as the same float;
// plain notation with at least one digit after the point for decimal exponents -6..12
// ("2.0", "0.000001", "1000000000000.0"), otherwise exponent notation ("1e-7", "1.5e-7",
// "1e+13", "3.4028235e+38"). Non-finite values have no file form.
//
// Message form (validation messages): the shortest round-trip digits in plain notation without
// exponent and without a trailing ".0" ("0", "360", "0.5", "-0.9").

#include <string>

namespace kestrove::float_text {

// Appends the file form of a finite float to `out`.
void append_file_form(std::string& out, float x);
std::string file_form(float x);

std::string message_form(float x);

}  // namespace kestrove::float_text
