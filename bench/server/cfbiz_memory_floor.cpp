// The floor of bench_cfbiz_memory: the list's rows selected from the SQLite file with the C API and written to
// stdout one line each, nothing held beyond a row.
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cfbiz_memory_floor FILE.db\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_stmt* q = nullptr;
    const char* sql =
        "SELECT l_bh, l_ztbh, vc_zy, l_kmms, vc_dykm, vc_jfkm, vc_dfkm, l_yezfbz, l_rqlx, vc_jyrlx, l_ts, "
        "vc_jzzq, vc_llr FROM cf_rule ORDER BY l_ztbh, l_bh";
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    long rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const int n = sqlite3_column_count(q);
        for (int i = 0; i < n; ++i) {
            const unsigned char* v = sqlite3_column_text(q, i);
            const int size = sqlite3_column_bytes(q, i);
            if (v)
                std::fwrite(v, 1, size_t(size), stdout);
            std::fputc(i + 1 < n ? '\t' : '\n', stdout);
        }
        ++rows;
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    std::fprintf(stderr, "%ld rows\n", rows);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
