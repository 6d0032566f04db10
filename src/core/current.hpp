// STATE, PLAN, CHANGE and SESSION for code that is not handed a context: the
// current context's members (core/context.hpp). Source files only: code that
// holds a context names its members, `context.STATE`.
#pragma once

#include "core/context.hpp"

#define STATE (::core::current().STATE)
#define PLAN (::core::current().PLAN)
#define CHANGE (::core::current().CHANGE)
#define SESSION (::core::current().SESSION)
