#pragma once
// Core Foundation as far as it is used: its base and its values.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFValues.h>
