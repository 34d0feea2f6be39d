#pragma once
// The floor of the benchmarks: the same statements, in the same order, issued by a minimal
// program on the client library's C API (libmariadb, server-side prepared statements) and
// the unixODBC C API, and nothing else.

#include <string>

namespace floorbench {

struct Server {
    std::string socket;
    std::string user;
    std::string password;
};

// Applies a product (18 fields) or client (25 fields) file; returns the lines applied.
int importFile(const Server &server, const std::string &path, bool products);

// Exports every waiting sale into the data source MIRSOL; returns the sales exported.
int exportSales(const Server &server);

} // namespace floorbench
