// What a run killed half-way leaves in temp/: its downloads (the GUID names
// the program fetches files under), the file it was receiving, and the spare
// files of whole-file replacements ("name.tmp", written aside and renamed
// over the old file).
// They are removed at the next start, once the folder's lock is ours; the
// server's table and history files, the caches and anything else stay.
#pragma once
#include <string>

#include "platform/files.h"

// The file being received is named in temp/receiving.tmp while it comes in,
// so that the partial file a killed run leaves under a name of the server's
// is known at the next start. Noted when the file is opened, cleared when it
// is complete or given up.
void NoteReceiving(const plat::Folder& work, const std::string& name);
void ClearReceiving(const plat::Folder& work);

// A name the program gives a download of its own: a GUID, upper case, with
// dashes, and an optional short extension ("0A1B...-....jpg").
bool IsOwnDownloadName(const std::string& name);

// Removes those below `work`/temp (downloads directly in it, spare files at
// any depth, the file noted as being received), never following a link.
// Returns how many were removed.
int RemoveTempLeftovers(const plat::Folder& work);
