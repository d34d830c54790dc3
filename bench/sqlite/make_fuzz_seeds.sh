#!/usr/bin/env bash
# Writes the seed corpus of the SQLite reader's fuzz target: small databases
# made by the sqlite3 tool, covering page sizes, reserved bytes, overflow
# chains, multi-level trees, WITHOUT ROWID and the old installation's tables.
#
# scripts/test.sh runs the target briefly from these seeds (bench/fuzz_run.sh);
# a long run by hand (from the repository root), e.g. 15 minutes on one core:
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONARIK_FUZZ=ON
#   cmake --build build-fuzz --target sqlite_fuzz -j2
#   bash bench/fuzz_run.sh build-fuzz/bench/sqlite/sqlite_fuzz bench/sqlite/make_fuzz_seeds.sh build-fuzz/sqlite-run 900 -max_len=65536
set -euo pipefail
out=${1:?usage: make_fuzz_seeds.sh OUTPUT_DIR}
mkdir -p "$out"
rm -f "$out"/*.db

make() {  # make NAME PAGE_SIZE RESERVED SQL
    local db="$out/$1.db"
    sqlite3 "$db" "PRAGMA page_size=$2;" ".filectrl reserve_bytes $3" "$4" >/dev/null
}

rows() {  # rows TABLE N VALUES-EXPRESSION-OF-i
    echo "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $2) INSERT INTO $1 SELECT $3 FROM c;"
}

make empty 512 0 "CREATE TABLE t(a);"
make mixed 512 0 "CREATE TABLE t(a, b, c);
  INSERT INTO t VALUES(NULL, 0, 1), (127, -128, 32767), (-8388608, 2147483647, 140737488355327),
    (-9223372036854775808, 9223372036854775807, 2.5), ('text', x'00ff10', -0.0), ('', x'', 1e308);"
make overflow 512 0 "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, randomblob(1500)), (2, hex(randomblob(700))), (3, zeroblob(477));"
make reserved 1024 32 "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, randomblob(2500)), (2, 'short');"
make deep 512 0 "CREATE TABLE t(a, b); $(rows t 400 "i, substr('abcdefghijklmnop', 1, i % 16)")"
make three_levels 512 0 "CREATE TABLE t(a); $(rows t 6000 "i % 100")"
make ipk 512 0 "CREATE TABLE t(id INTEGER PRIMARY KEY, v REAL, s TEXT); INSERT INTO t VALUES(5, 2.9, '12'), (-3, -2.9, 'x'), (9, 4, NULL);"
make without_rowid 1024 0 "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID; $(rows w 60 "'k' || i, i")
  CREATE TABLE t(a); INSERT INTO t VALUES(1); CREATE INDEX ix ON t(a); CREATE VIEW v AS SELECT * FROM t;"
make old_installation 1024 0 "CREATE TABLE ipmapping(id INTEGER PRIMARY KEY, ip TEXT);
  CREATE TABLE useragents(id INTEGER PRIMARY KEY, agent TEXT);
  CREATE TABLE countries(id INTEGER PRIMARY KEY, name TEXT, iso TEXT);
  CREATE TABLE radio1_listeners_1(id INTEGER PRIMARY KEY, ip INTEGER, listener INTEGER, start INTEGER, end INTEGER, agent INTEGER, country INTEGER);
  CREATE TABLE radio1_peaks(id INTEGER PRIMARY KEY, listeners INTEGER, time INTEGER);
  INSERT INTO ipmapping VALUES(5, '203.0.113.7'); INSERT INTO useragents VALUES(3, 'VLC/3.0');
  INSERT INTO countries VALUES(9, 'Germany', 'DE');
  $(rows radio1_listeners_1 40 "NULL, 5, i, 1609459200 + i * 60, 1609462800 + i * 60, 3, 9")
  $(rows radio1_peaks 40 "NULL, i % 7, 1609459200.5 + i * 30")"
make page4096 4096 0 "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, randomblob(5000)), (2, 'x');"
make schema_dup 512 0 "CREATE TABLE t(a); CREATE TABLE u(a); INSERT INTO u VALUES('u');
  PRAGMA writable_schema=ON; INSERT INTO sqlite_schema VALUES('table', 't', 't', 3, 'CREATE TABLE t(a)');"
ls -l "$out"
