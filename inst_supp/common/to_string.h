#ifndef INST_SUPP_COMMON_TO_STRING_H
#define INST_SUPP_COMMON_TO_STRING_H

#include <string>

namespace Common {

// The decimal text of a number: integers as "%lli", doubles as "%.16g" (in the current locale).
template <class T>
std::u16string ToString(const T& value);

template <>
std::u16string ToString<long>(const long& value);
template <>
std::u16string ToString<int>(const int& value);
template <>
std::u16string ToString<double>(const double& value);

}  // namespace Common

#endif
