// Compiled with each layer's include path: only the card part sees the card reader.
#include "CCardReader.h"
