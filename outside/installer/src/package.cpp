/*
 * Reads installer databases through libmsi and unpacks the cabinets stored in them as streams. A
 * Package owns the database object, opened read-only; Select runs a statement by way of OpenQuery,
 * Execute and repeated Fetch calls, and Properties is built on Select. ExtractCabinet drives
 * libmsi itself, because it needs a field as a stream where Fetch gives only texts. GLib errors
 * are freed where they arise, and callers see just null, false or nullopt.
 */
#include "package.h"

#include <gio/gio.h>
#include <libgcab.h>
#include <libmsi.h>

namespace installer {

namespace {

Row RowOf(LibmsiRecord* record)
{
    Row row;
    const guint count = libmsi_record_get_field_count(record);
    // Record fields count from 1 and row elements from 0, so field 1 becomes row[0].
    for (guint field = 1; field <= count; ++field) {
        if (libmsi_record_is_null(record, field)) {
            row.emplace_back();
            continue;
        }
        // libmsi hands over a newly allocated string, so it is copied into the row and then freed.
        gchar* text = libmsi_record_get_string(record, field);
        row.emplace_back(text != nullptr ? text : "");
        g_free(text);
    }
    return row;
}

}  // namespace

std::unique_ptr<Package> Package::Open(const std::string& hostPath)
{
    GError* error = nullptr;
    LibmsiDatabase* database = libmsi_database_new(hostPath.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    if (database == nullptr) return nullptr;
    // The package takes over the reference to the database and gives it back in its destructor.
    return std::unique_ptr<Package>(new Package(database));
}

Package::~Package() { g_object_unref(database_); }

std::unique_ptr<Query> OpenQuery(const Package& package, const std::string& sql)
{
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(package.Database(), sql.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    if (query == nullptr) return nullptr;
    return std::make_unique<Query>(query);
}

Query::~Query()
{
    libmsi_query_close(query_, nullptr);
    g_object_unref(query_);
}

// Has to succeed before the first Fetch, which reads the results of this run.
bool Query::Execute()
{
    GError* error = nullptr;
    const bool executed = libmsi_query_execute(query_, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return executed;
}

std::optional<Row> Query::Fetch()
{
    GError* error = nullptr;
    LibmsiRecord* record = libmsi_query_fetch(query_, &error);
    if (error != nullptr) g_error_free(error);
    if (record == nullptr) return std::nullopt;
    Row row = RowOf(record);
    g_object_unref(record);
    return row;
}

std::optional<std::vector<Row>> Package::Select(const std::string& sql) const
{
    auto query = OpenQuery(*this, sql);
    if (query == nullptr || !query->Execute()) return std::nullopt;
    std::vector<Row> rows;
    while (auto row = query->Fetch())
        rows.push_back(std::move(*row));
    return rows;
}

std::map<std::string, std::string> Package::Properties() const
{
    std::map<std::string, std::string> properties;
    // value_or returns the vector by value, so the loop keeps it alive; dereferencing Select's
    // temporary here instead would leave the loop on freed rows. A failed query gives an empty
    // map, and a null value becomes an empty text.
    for (const Row& row : Select("SELECT `Property`, `Value` FROM `Property`").value_or(std::vector<Row>{}))
        if (row.size() == 2 && row[0]) properties[*row[0]] = row[1].value_or("");
    return properties;
}

bool Package::ExtractCabinet(const std::string& stream, const std::string& hostFolder) const
{
    // The stream name goes into the query as a literal: only names read from the package's
    // own Media table arrive here, and a quote among them is refused.
    if (stream.find('\'') != std::string::npos) return false;
    // One error variable serves the whole chain. GLib wants it null at each call, which holds
    // because every step runs only after the one before it succeeded.
    GError* error = nullptr;
    LibmsiQuery* query =
        libmsi_query_new(database_, ("SELECT `Data` FROM `_Streams` WHERE `Name` = '" + stream + "'").c_str(), &error);
    bool extracted = false;
    if (query != nullptr && libmsi_query_execute(query, nullptr, &error)) {
        if (LibmsiRecord* record = libmsi_query_fetch(query, &error)) {
            if (GInputStream* input = libmsi_record_get_stream(record, 1)) {
                GCabCabinet* cabinet = gcab_cabinet_new();
                GFile* folder = g_file_new_for_path(hostFolder.c_str());
                // The cabinet must be loaded before it can be extracted, and the input stream
                // stays referenced until both are done.
                extracted = gcab_cabinet_load(cabinet, input, nullptr, &error) &&
                            gcab_cabinet_extract_simple(cabinet, folder, nullptr, nullptr, nullptr, &error);
                g_object_unref(folder);
                g_object_unref(cabinet);
                g_object_unref(input);
            }
            g_object_unref(record);
        }
    }
    if (query != nullptr) {
        libmsi_query_close(query, nullptr);
        g_object_unref(query);
    }
    if (error != nullptr) g_error_free(error);
    return extracted;
}

}  // namespace installer
