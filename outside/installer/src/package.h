// A package read with libmsi: SQL queries over its tables, and its embedded cabinets.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _LibmsiDatabase;
struct _LibmsiQuery;

namespace installer {

// One row: the fields as texts (an empty optional for a null field).
using Row = std::vector<std::optional<std::string>>;

class Package {
public:
    // Null when the host file is not a package libmsi can read.
    static std::unique_ptr<Package> Open(const std::string& hostPath);
    ~Package();

    // All rows of a query; nullopt when the query fails (bad syntax, missing table).
    std::optional<std::vector<Row>> Select(const std::string& sql) const;
    // The Property table.
    std::map<std::string, std::string> Properties() const;
    // Extracts the embedded cabinet stream into a host folder; its files are named by their keys.
    bool ExtractCabinet(const std::string& stream, const std::string& hostFolder) const;

    _LibmsiDatabase* Database() const { return database_; }

private:
    explicit Package(_LibmsiDatabase* database) : database_(database) {}
    _LibmsiDatabase* database_;
};

// A query that is fetched row by row (the handle form the Msi* calls expose).
class Query {
public:
    Query(_LibmsiQuery* query) : query_(query) {}
    ~Query();
    bool Execute();
    std::optional<Row> Fetch();

private:
    _LibmsiQuery* query_;
};
std::unique_ptr<Query> OpenQuery(const Package& package, const std::string& sql);

}  // namespace installer
