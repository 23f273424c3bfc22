// A file of the job, found by #include_next after the kit's own dux/kit/Next.h.
int next();
