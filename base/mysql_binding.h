// The MySQL-protocol client library, loaded at run time rather than linked, with the twenty
// client functions the system uses, each reachable through a pointer named mysql_api_<name>.
// Loading is counted: every successful zun_mysql_load needs a zun_mysql_free, and the
// library is unloaded with the last one. The pointers are null while it is not loaded.
//
//   if (zun_mysql_load()) {
//       MysqlConnection* connection = mysql_api_init(nullptr);
//       ...
//       zun_mysql_free();
//   }
#pragma once

// The client library's own records; only pointers to them pass through here.
struct MysqlConnection;
struct MysqlResult;
struct MysqlField;

extern MysqlConnection* (*mysql_api_init)(MysqlConnection*);
extern int (*mysql_api_options)(MysqlConnection*, int option, const void* argument);
extern unsigned long (*mysql_api_escape_string)(char* to, const char* from, unsigned long length);
extern MysqlField* (*mysql_api_fetch_fields)(MysqlResult*);
extern unsigned long* (*mysql_api_fetch_lengths)(MysqlResult*);
extern unsigned int (*mysql_api_num_fields)(MysqlResult*);
extern char** (*mysql_api_fetch_row)(MysqlResult*);
extern unsigned long long (*mysql_api_affected_rows)(MysqlConnection*);
extern unsigned long long (*mysql_api_insert_id)(MysqlConnection*);
extern const char* (*mysql_api_error)(MysqlConnection*);
extern unsigned int (*mysql_api_errno)(MysqlConnection*);
extern int (*mysql_api_query)(MysqlConnection*, const char* statement);
extern MysqlConnection* (*mysql_api_real_connect)(MysqlConnection*, const char* host,
    const char* user, const char* password, const char* database, unsigned int port,
    const char* unix_socket, unsigned long client_flags);
extern void (*mysql_api_close)(MysqlConnection*);
extern unsigned long (*mysql_api_real_escape_string)(
    MysqlConnection*, char* to, const char* from, unsigned long length);
extern void (*mysql_api_free_result)(MysqlResult*);
extern char (*mysql_api_autocommit)(MysqlConnection*, char mode);
extern char (*mysql_api_commit)(MysqlConnection*);
extern char (*mysql_api_rollback)(MysqlConnection*);
extern MysqlResult* (*mysql_api_store_result)(MysqlConnection*);

// Counts one use and loads the system's client library (libmariadb) unless it is loaded.
// 1 when loaded; 0 (logged, the count back to 0, nothing loaded) when the library or any
// of the twenty functions is missing.
int zun_mysql_load();

// As zun_mysql_load with the library named by file_name (a file name or a path).
int zun_mysql_load_library(const char* file_name);

// Counts one use off; the last one unloads the library. Without a use, nothing happens.
void zun_mysql_free();

// Unloads the library whatever the count (program start state).
void mysql_binding_reset();
