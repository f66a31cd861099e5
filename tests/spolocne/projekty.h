#pragma once
// Project identifiers the test suites pack their jobs and sidecars with.
#include <string>

namespace spolocne {

inline const std::string kProjektA = "11111111-1111-4111-8111-111111111111";
inline const std::string kProjektB = "22222222-2222-4222-8222-222222222222";
inline const std::string kProjektC = "33333333-3333-4333-8333-333333333333";

}  // namespace spolocne
