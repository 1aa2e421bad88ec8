// How the server keeps its users' passwords: never as given, but as a salted
// PBKDF2-HMAC-SHA256 digest with its own salt and cost, in one text field
//   pbkdf2-sha256$<iterations>$<salt, hex>$<digest, hex>
// so a copied database does not hand out the passwords, and the cost can grow
// later without touching the records already stored.
#pragma once
#include <string>

namespace srv {

// What a new digest costs; a stored record keeps the count it was made with.
inline constexpr int kPasswordIterations = 100000;

// The stored form of password (bytes as given) with a fresh random salt.
// Empty when iterations is below 1 or OpenSSL fails.
std::string HashPassword(const std::string& password, int iterations = kPasswordIterations);

// Whether stored is a digest this server made (anything else is a password
// kept as plain text by an older server).
bool IsPasswordHash(const std::string& stored);

// Whether password matches the stored digest. A malformed digest never matches;
// the comparison takes the same time wherever the digests differ.
bool VerifyPassword(const std::string& stored, const std::string& password);

}  // namespace srv
