#include "core/stores.h"

namespace core {

void SaveInfo() {}

}  // namespace core
