// The database's tables, one migration after the other. A new table or column is a new entry at the end:
// stored databases have applied the earlier ones already.
#include "Schema.h"

namespace cfserver {

const QList<QStringList>& schemaMigrations()
{
    // Long statements are written as adjacent literals, which the missing-comma check takes for slips.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    static const QList<QStringList> list = {
        {
            "CREATE TABLE cf_counter (vc_name VARCHAR(32) PRIMARY KEY, l_value INTEGER NOT NULL)",
            "CREATE TABLE cf_account_set (l_ztbh INTEGER PRIMARY KEY, vc_name VARCHAR(100) NOT NULL,"
            " vc_fullname VARCHAR(200) NOT NULL, vc_booktype VARCHAR(20) NOT NULL)",
            "CREATE TABLE cf_subject (l_ztbh INTEGER NOT NULL REFERENCES cf_account_set(l_ztbh) ON DELETE CASCADE,"
            " vc_code VARCHAR(64) NOT NULL, vc_name VARCHAR(100) NOT NULL, vc_parent VARCHAR(64) NOT NULL,"
            " l_leaf INTEGER NOT NULL, l_kind INTEGER NOT NULL, vc_yetj VARCHAR(8) NOT NULL,"
            " PRIMARY KEY (l_ztbh, vc_code))",
            "CREATE TABLE cf_subject_offer (l_ztbh INTEGER NOT NULL, l_ywlb INTEGER NOT NULL,"
            " vc_code VARCHAR(64) NOT NULL, l_jdfx INTEGER NOT NULL,"
            " PRIMARY KEY (l_ztbh, l_ywlb, vc_code, l_jdfx),"
            " FOREIGN KEY (l_ztbh, vc_code) REFERENCES cf_subject(l_ztbh, vc_code) ON DELETE CASCADE)",
            "CREATE TABLE cf_user (vc_login VARCHAR(32) PRIMARY KEY, vc_name VARCHAR(64) NOT NULL,"
            " l_super INTEGER NOT NULL DEFAULT 0)",
            "CREATE TABLE cf_user_book (vc_login VARCHAR(32) NOT NULL REFERENCES cf_user(vc_login) ON DELETE CASCADE,"
            " l_ztbh INTEGER NOT NULL REFERENCES cf_account_set(l_ztbh) ON DELETE CASCADE,"
            " l_grant INTEGER NOT NULL, PRIMARY KEY (vc_login, l_ztbh))",
            "CREATE TABLE cf_user_form (vc_login VARCHAR(32) NOT NULL REFERENCES cf_user(vc_login) ON DELETE CASCADE,"
            " vc_formclass VARCHAR(64) NOT NULL, l_grant INTEGER NOT NULL, PRIMARY KEY (vc_login, vc_formclass))",
            "CREATE TABLE cf_dictionary (vc_dict VARCHAR(32) NOT NULL, l_order INTEGER NOT NULL,"
            " vc_code VARCHAR(32) NOT NULL, vc_caption VARCHAR(100) NOT NULL, PRIMARY KEY (vc_dict, vc_code))",
            "CREATE TABLE cf_account_param (l_ztbh INTEGER NOT NULL REFERENCES cf_account_set(l_ztbh) ON DELETE "
            "CASCADE,"
            " vc_param VARCHAR(64) NOT NULL, vc_value VARCHAR(200) NOT NULL, PRIMARY KEY (l_ztbh, vc_param))",
            "CREATE TABLE cf_rule (l_bh INTEGER PRIMARY KEY,"
            " l_ztbh INTEGER NOT NULL REFERENCES cf_account_set(l_ztbh) ON DELETE CASCADE,"
            " l_ywlb INTEGER NOT NULL, vc_jzlx VARCHAR(8) NOT NULL, vc_jzzq VARCHAR(2) NOT NULL,"
            " l_ts INTEGER NOT NULL, l_rqlx VARCHAR(1) NOT NULL, vc_jyrlx VARCHAR(32) NOT NULL,"
            " l_kmms VARCHAR(1) NOT NULL, vc_dykm VARCHAR(64) NOT NULL, vc_jfkm VARCHAR(64) NOT NULL,"
            " vc_dfkm VARCHAR(64) NOT NULL, vc_zy VARCHAR(100) NOT NULL, l_yezfbz VARCHAR(2) NOT NULL,"
            " vc_llr VARCHAR(32) NOT NULL, d_modified VARCHAR(19) NOT NULL)",
            "CREATE INDEX ix_cf_rule_ztbh ON cf_rule (l_ztbh, l_bh)",
            "INSERT INTO cf_counter (vc_name, l_value) VALUES ('rule', 0)",
            // Code lists every database needs.
            "INSERT INTO cf_dictionary VALUES ('10210', 1, '04', '按日结转')",
            "INSERT INTO cf_dictionary VALUES ('10210', 2, '03', '按月结转')",
            "INSERT INTO cf_dictionary VALUES ('10210', 3, '02', '按季结转')",
            "INSERT INTO cf_dictionary VALUES ('10210', 4, '01', '按年结转')",
            "INSERT INTO cf_dictionary VALUES ('10101', 1, '01', '沪深交易日')",
            "INSERT INTO cf_dictionary VALUES ('10101', 2, '02', '银行间交易日')",
            "INSERT INTO cf_dictionary VALUES ('10101', 3, '03', '港股通交易日')",
            "INSERT INTO cf_dictionary VALUES ('10101', 4, '04', '期货交易日')",
        },
        {
            // Append-only change history of the rules: the whole rule before and after each change.
            "CREATE TABLE cf_history (l_id INTEGER PRIMARY KEY, d_time VARCHAR(19) NOT NULL,"
            " vc_login VARCHAR(32) NOT NULL, vc_op VARCHAR(8) NOT NULL, l_ztbh INTEGER NOT NULL,"
            " l_bh INTEGER NOT NULL, l_source INTEGER NOT NULL DEFAULT 0, l_source_ztbh INTEGER NOT NULL DEFAULT 0,"
            " vc_before TEXT NOT NULL, vc_after TEXT NOT NULL)",
            "CREATE INDEX ix_cf_history_rule ON cf_history (l_bh, l_id)",
            "CREATE INDEX ix_cf_history_book ON cf_history (l_ztbh, d_time, l_id)",
            "CREATE INDEX ix_cf_history_op ON cf_history (l_ztbh, vc_op, l_source)",
            "INSERT INTO cf_counter (vc_name, l_value) VALUES ('history', 0)",
        },
        {
            // Sign-in: argon2id password hashes, disabled accounts, sessions (token kept as its SHA-256)
            // and recent sign-in failures for throttling; times are milliseconds since 1970 UTC.
            "ALTER TABLE cf_user ADD COLUMN vc_password VARCHAR(255)",
            "ALTER TABLE cf_user ADD COLUMN l_disabled INTEGER NOT NULL DEFAULT 0",
            "CREATE TABLE cf_session (vc_token CHAR(64) PRIMARY KEY,"
            " vc_login VARCHAR(32) NOT NULL REFERENCES cf_user(vc_login) ON DELETE CASCADE,"
            " l_created BIGINT NOT NULL, l_last_used BIGINT NOT NULL)",
            "CREATE INDEX ix_cf_session_login ON cf_session (vc_login)",
            "CREATE TABLE cf_signin_failure (vc_login VARCHAR(32) NOT NULL, vc_peer VARCHAR(64) NOT NULL,"
            " l_at BIGINT NOT NULL)",
            "CREATE INDEX ix_cf_signin_failure_login ON cf_signin_failure (vc_login, l_at)",
            "CREATE INDEX ix_cf_signin_failure_peer ON cf_signin_failure (vc_peer, l_at)",
            // Modification stamps with milliseconds, so that two saves within a second are told apart.
            "pg:ALTER TABLE cf_rule ALTER COLUMN d_modified TYPE VARCHAR(23)",
        },
        {
            // Rules stored by account set and id, so that a list reads them in order, set by set, without
            // jumping through the table: SQLite keeps them clustered on that key; PostgreSQL is ordered
            // once by its index.
            "lite:CREATE TABLE cf_rule_clustered (l_bh INTEGER NOT NULL,"
            " l_ztbh INTEGER NOT NULL REFERENCES cf_account_set(l_ztbh) ON DELETE CASCADE,"
            " l_ywlb INTEGER NOT NULL, vc_jzlx VARCHAR(8) NOT NULL, vc_jzzq VARCHAR(2) NOT NULL,"
            " l_ts INTEGER NOT NULL, l_rqlx VARCHAR(1) NOT NULL, vc_jyrlx VARCHAR(32) NOT NULL,"
            " l_kmms VARCHAR(1) NOT NULL, vc_dykm VARCHAR(64) NOT NULL, vc_jfkm VARCHAR(64) NOT NULL,"
            " vc_dfkm VARCHAR(64) NOT NULL, vc_zy VARCHAR(100) NOT NULL, l_yezfbz VARCHAR(2) NOT NULL,"
            " vc_llr VARCHAR(32) NOT NULL, d_modified VARCHAR(23) NOT NULL, PRIMARY KEY (l_ztbh, l_bh)) WITHOUT ROWID",
            "lite:INSERT INTO cf_rule_clustered (l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx,"
            " l_kmms, vc_dykm, vc_jfkm, vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified)"
            " SELECT l_bh, l_ztbh, l_ywlb, vc_jzlx, vc_jzzq, l_ts, l_rqlx, vc_jyrlx, l_kmms, vc_dykm, vc_jfkm,"
            " vc_dfkm, vc_zy, l_yezfbz, vc_llr, d_modified FROM cf_rule",
            "lite:DROP TABLE cf_rule",
            "lite:ALTER TABLE cf_rule_clustered RENAME TO cf_rule",
            "lite:CREATE UNIQUE INDEX ix_cf_rule_bh ON cf_rule (l_bh)",
            "pg:CLUSTER cf_rule USING ix_cf_rule_ztbh",
        },
        {
            // Deleted and restored rules found through partial indexes, so that other changes do not grow them.
            "DROP INDEX ix_cf_history_op",
            "CREATE INDEX ix_cf_history_deleted ON cf_history (l_ztbh, l_bh) WHERE vc_op = '删除'",
            "CREATE INDEX ix_cf_history_restored ON cf_history (l_ztbh, l_source) WHERE vc_op = '恢复'",
        },
        {
            // Trading calendars, kept by whole years per trading-day type (dictionary "10101").
            "CREATE TABLE cf_calendar_year (vc_jyrlx VARCHAR(32) NOT NULL, l_year INTEGER NOT NULL,"
            " l_demo INTEGER NOT NULL DEFAULT 0, vc_kind VARCHAR(16) NOT NULL, vc_source VARCHAR(200) NOT NULL,"
            " l_days INTEGER NOT NULL, vc_llr VARCHAR(32) NOT NULL, d_imported VARCHAR(19) NOT NULL,"
            " PRIMARY KEY (vc_jyrlx, l_year))",
            "CREATE TABLE cf_calendar_day (vc_jyrlx VARCHAR(32) NOT NULL, l_year INTEGER NOT NULL,"
            " d_day VARCHAR(10) NOT NULL, PRIMARY KEY (vc_jyrlx, d_day),"
            " FOREIGN KEY (vc_jyrlx, l_year) REFERENCES cf_calendar_year(vc_jyrlx, l_year) ON DELETE CASCADE)",
        },
        {
            // A subject's class (资产, 负债, …) as the imported charts give it.
            "ALTER TABLE cf_subject ADD COLUMN vc_class VARCHAR(16) NOT NULL DEFAULT ''",
        },
        {
            // Users of the demo data, whose passwords are published: the demo data alone hashes at the lowest cost.
            "ALTER TABLE cf_user ADD COLUMN l_demo INTEGER NOT NULL DEFAULT 0",
            "UPDATE cf_user SET l_demo = 1 WHERE vc_login IN ('admin', 'clerk', 'viewer') AND"
            " vc_password LIKE '$argon2id$v=19$m=8,t=1,p=1$%'",
        },
        {
            // Closing balances of subjects as a trial balance gives them, per account set and date, in cents;
            // each date imported whole, so a date without a subject's row holds a zero balance for it.
            "CREATE TABLE cf_balance_date (l_ztbh INTEGER NOT NULL REFERENCES cf_account_set(l_ztbh) ON DELETE CASCADE,"
            " d_date VARCHAR(10) NOT NULL, l_demo INTEGER NOT NULL DEFAULT 0, vc_source VARCHAR(200) NOT NULL,"
            " l_rows INTEGER NOT NULL, vc_llr VARCHAR(32) NOT NULL, d_imported VARCHAR(19) NOT NULL,"
            " PRIMARY KEY (l_ztbh, d_date))",
            "CREATE TABLE cf_balance (l_ztbh INTEGER NOT NULL, d_date VARCHAR(10) NOT NULL,"
            " vc_code VARCHAR(64) NOT NULL, l_debit BIGINT NOT NULL, l_credit BIGINT NOT NULL,"
            " PRIMARY KEY (l_ztbh, d_date, vc_code),"
            " FOREIGN KEY (l_ztbh, d_date) REFERENCES cf_balance_date(l_ztbh, d_date) ON DELETE CASCADE)",
        },
        {
            // Answers of writes by the caller's request id, so that a write sent again after a lost answer is
            // answered, not made twice; pruned after a day.
            "CREATE TABLE cf_request (vc_id VARCHAR(64) PRIMARY KEY, vc_login VARCHAR(32) NOT NULL,"
            " l_at BIGINT NOT NULL, l_result INTEGER NOT NULL, vc_data TEXT NOT NULL)",
            "CREATE INDEX ix_cf_request_at ON cf_request (l_at)",
        },
        {
            // Ids from sequences on PostgreSQL: adders no longer queue for the counter row's lock until they
            // commit. SQLite, with one writer at a time, keeps the counter rows.
            "pg:CREATE SEQUENCE cf_rule_seq",
            "pg:SELECT setval('cf_rule_seq', l_value + 1, false) FROM cf_counter WHERE vc_name = 'rule'",
            "pg:CREATE SEQUENCE cf_history_seq",
            "pg:SELECT setval('cf_history_seq', l_value + 1, false) FROM cf_counter WHERE vc_name = 'history'",
        },
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    return list;
}

} // namespace cfserver
