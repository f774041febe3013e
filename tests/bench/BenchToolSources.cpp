// The load generator's sources, compiled into this suite: kesh-bench is an executable, so its
// units are not in the library that the suites link.
#include "../../tools/kesh-bench/BenchReport.cpp"
#include "../../tools/kesh-bench/DataSet.cpp"
#include "../../tools/kesh-bench/HttpResponse.cpp"
#include "../../tools/kesh-bench/LatencyHistogram.cpp"
#include "../../tools/kesh-bench/LoadEngine.cpp"
#include "../../tools/kesh-bench/ProcStats.cpp"
#include "../../tools/kesh-bench/RequestMix.cpp"
