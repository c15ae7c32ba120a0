#pragma once

// The frame-file readers behind TBoxList::LoadFromFile: ILDA files, the older KRA frame files and plotter
// (PLT) files. None of them has a writer.

#include "core/IldaRT.h"
#include "core/KraRT.h"
