# Shared by the fuzz entries' run.sh scripts, which set src, build, seconds and jobs, then call
# fuzz_build TARGET (a clang build with AddressSanitizer and UndefinedBehaviorSanitizer; makes
# the work folder $work with $work/corpus seeded from bench/TARGET/corpus) and fuzz_run TARGET
# MAX_LEN (runs libFuzzer, prints its closing lines, then merges the inputs of the run that add
# coverage into bench/TARGET/corpus, minimised, so that the test build's replay of that corpus
# grows with each run; findings are kept in $work, exit status 1).
fuzz_build() {
  command -v clang++ >/dev/null || { echo "clang++ is missing (apt-get install clang)" >&2; exit 1; }
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DMS_SANITIZE=ON -DMS_TESTS=OFF -DMS_BENCH=ON -DMS_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
  cmake --build "$build" --target "$1" -j"$(nproc)" >/dev/null
  work=$(mktemp -d "/var/tmp/$1.XXXXXX")
  mkdir -p "$work/corpus"
  # The seeds: the corpus kept beside the entry (the test build replays it in every run).
  cp "$src/bench/$1/corpus/"* "$work/corpus/"
}

# Merges the work corpus into the kept one: only inputs that reach code the kept ones do not are
# added (libFuzzer's -merge=1 writes them under their content's hash), so the kept corpus stays
# small. Says how many were added; git then shows them for a commit.
fuzz_keep() {
  local kept="$src/bench/$1/corpus" before after
  before=$(find "$kept" -type f | wc -l)
  "$build/bench/$1/$1" -merge=1 -max_len="$2" "$kept" corpus >merge.log 2>&1 ||
    { echo "the merge into $kept failed; see $work/merge.log" >&2; return 0; }
  after=$(find "$kept" -type f | wc -l)
  echo "kept corpus: $((after - before)) new input(s) in $kept ($after in all)" >&2
}

fuzz_run() {
  echo "fuzzing for ${seconds}s on $jobs job(s); work folder $work" >&2
  cd "$work"
  local status=0
  "$build/bench/$1/$1" -max_total_time="$seconds" -max_len="$2" -jobs="$jobs" \
    -workers="$jobs" -print_final_stats=1 corpus >fuzz.log 2>&1 || status=$?
  local logs
  logs=$(ls fuzz-*.log 2>/dev/null || echo fuzz.log)
  # shellcheck disable=SC2086
  grep -hE '^(Done|stat::|==[0-9]+==ERROR|SUMMARY)' $logs || tail -n 20 fuzz.log
  fuzz_keep "$1" "$2"
  if ls crash-* leak-* timeout-* oom-* >/dev/null 2>&1; then
    echo "findings kept in $work" >&2
    exit 1
  fi
  cd / && rm -rf "$work"
  return "$status"
}
