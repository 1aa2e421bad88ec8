/*
 * Builds a map technician label from a work entry: its second line is the object number and name,
 * and its third the address.
 */
#include "app/teh_marker.h"

#include <string>

stru_tehnik TehnikOfWork(const stru_tehwork& e) {
  stru_tehnik t;
  t.Name = e.Name;
  t.Line2 = std::to_string(e.ObjectNumber) + " " + e.ObjectName;
  t.Line3 = e.Address;
  t.Status = e.Status;
  t.WorkKind = e.WorkKind;
  t.StartMinute = e.StartMinute;
  t.EndMinute = e.EndMinute;
  return t;
}
