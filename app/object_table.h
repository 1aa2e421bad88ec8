// The object table's column that the pages read by position: the object's
// number, the key other tables refer to objects by.
#pragma once

constexpr int kObjectNumberColumn = 7;
