// test-labels: nullsink
int placeholder_nullsink;
