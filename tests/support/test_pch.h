#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "cmake/core_pch.h"
