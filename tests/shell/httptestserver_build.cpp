// The account tests' loopback HTTP server, built into this program too: the analytics tests
// record the requests the client sends with it.
#include "account/httptestserver.cpp" // NOLINT(bugprone-suspicious-include)
