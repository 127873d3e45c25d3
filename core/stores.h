// The XML stores of the configuration lists, the two status records and the two logs.
#pragma once

namespace core {

// Saves Info.xml.
void SaveInfo();

}  // namespace core
