#include "c_base.h"
