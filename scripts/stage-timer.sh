# Sourced by the test scripts: runs a stage, notes how long it took in $LUMORA_STAGE_TIMES, and
# passes its exit status on. print_stage_times shows every stage noted so far.
: "${LUMORA_STAGE_TIMES:?set LUMORA_STAGE_TIMES to the file the stage times go to}"

stage() {
  local name=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  local took=$((SECONDS - started))
  printf '%-58s %3dm%02ds%s\n' "$name" $((took / 60)) $((took % 60)) \
    "$([ "$status" -eq 0 ] || echo "  (exit $status)")" >>"$LUMORA_STAGE_TIMES"
  return "$status"
}

print_stage_times() {
  echo "== time by stage"
  cat "$LUMORA_STAGE_TIMES"
}
