// Imported first by the entry module, so it runs before anything else of the page: marks the
// moment the first page script runs (read by the start-up benchmark).
performance.mark('lumora:first-script');
