// Test helpers of the native container memory.
#pragma once

#include <stddef.h>

size_t LiveContainers();
void FailContainerAllocations(bool fail);
