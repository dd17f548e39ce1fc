// Compiled with each layer's include path: the format finder is seen only from its own part.
#include "CLostFormatFinder.h"
