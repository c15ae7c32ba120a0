#include "editors/DrawView.h"
