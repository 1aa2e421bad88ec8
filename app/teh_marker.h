// A technician of the replayed day as the map shows it: the marker's texts and
// times. Where it stands and its label box are the caller's: they need the
// object table and the screen.
#pragma once
#include "map/map_types.h"
#include "tehwork/tehwork.h"

stru_tehnik TehnikOfWork(const stru_tehwork& e);
