// Describes a record field whose declared name differs from its member's name (the run-time
// fields, whose names begin with "_", and prefixed table fields).
#pragma once

#include <cstddef>

#include "rt/record.h"

#define CORE_FIELD_AS(T, member, name) \
  ::rt::MakeField<decltype(T::member)>(name, offsetof(T, member))
