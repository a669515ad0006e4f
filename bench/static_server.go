// A plain net/http static file server, the reference that bench/http_bench.py measures
// Quillmere against: go run static_server.go -dir DIR -addr 127.0.0.1:PORT
package main

import (
	"flag"
	"log"
	"net/http"
)

func main() {
	dir := flag.String("dir", ".", "folder to serve")
	addr := flag.String("addr", "127.0.0.1:8080", "address to listen on")
	flag.Parse()
	log.Fatal(http.ListenAndServe(*addr, http.FileServer(http.Dir(*dir))))
}
