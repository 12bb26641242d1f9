# zqsite's read side at scale: zones and a zone's tag list at 100,000 tags on
# site, and a tag's 30-day visits among 10 million stored in SQLite.
if(TARGET zqsite_core)
  zq_add_bench(bench_site_queries SOURCES bench_site_queries.cpp LIBS zqsite_core)
endif()
