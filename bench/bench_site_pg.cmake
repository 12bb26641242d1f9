# zqsite's storage queries on PostgreSQL at 50 million visits (a server
# given with --pg URL; the visits are generated on the server).
if(TARGET zqsite_pg)
  zq_add_bench(bench_site_pg SOURCES bench_site_pg.cpp LIBS zqsite_pg)
endif()
