// The usage counters and listed price records that events and engine commands carry.
#pragma once

#include "core/usage/ledger.h"
#include "core/usage/listed.h"

namespace vellumary {

using Listed = listed::Listed;

}  // namespace vellumary
