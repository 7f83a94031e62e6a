# The recording queries on 10^5 FILES rows beside the same SELECTs run by SQLite directly.
qn_bench(db SOURCES DatabaseBench.cpp LIBS qn_db_sqlite SQLite::SQLite3)
