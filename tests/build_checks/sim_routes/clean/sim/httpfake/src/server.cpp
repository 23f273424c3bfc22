// The server itself defines the fallback that tests of other folders use.
void Server::fallback(Handler handler) { m->fallback = std::move(handler); }
