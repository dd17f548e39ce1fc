// Compiled with each layer's include path: it may see the deep rescue only from rescue up.
#include "CDeepRescue.h"
