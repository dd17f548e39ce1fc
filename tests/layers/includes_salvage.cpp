// Compiled with each layer's include path: it may see the run's headers only from salvage up.
#include "CWavFile.h"
