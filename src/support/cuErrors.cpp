#include "support/cuErrors.h"
