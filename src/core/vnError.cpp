#include "core/vnError.h"
