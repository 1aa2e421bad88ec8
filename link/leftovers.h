// What a run killed half-way leaves in temp/: its downloads (the GUID names
// the program fetches files under) and the spare files of whole-file
// replacements ("name.tmp", written aside and renamed over the old file).
// They are removed at the next start, once the folder's lock is ours; the
// server's table and history files, the caches and anything else stay.
#pragma once
#include <string>

#include "platform/files.h"

// A name the program gives a download of its own: a GUID, upper case, with
// dashes, and an optional short extension ("0A1B...-....jpg").
bool IsOwnDownloadName(const std::string& name);

// Removes those below `work`/temp (downloads directly in it, spare files at
// any depth), never following a link. Returns how many were removed.
int RemoveTempLeftovers(const plat::Folder& work);
