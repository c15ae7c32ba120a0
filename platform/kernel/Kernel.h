#pragma once

// Everything a driver calls: include this one header.

#include "platform/kernel/BaseTypes.h"
#include "platform/kernel/Ex.h"
#include "platform/kernel/Io.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Po.h"
#include "platform/kernel/Registry.h"
