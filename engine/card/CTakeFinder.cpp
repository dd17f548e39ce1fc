#include "CTakeFinder.h"

CTakeFinder::~CTakeFinder() = default;
